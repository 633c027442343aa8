/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { readFileSync } from "node:fs";
import { licenseList } from "./licenses/vite-plugin.mjs";

const { version } = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

// The shell serves dist/ from its own scheme root, so asset URLs are absolute
// ("/assets/..."). The shared constants live in ../common, outside this folder.
export default defineConfig({
  base: "/",
  define: { __APP_VERSION__: JSON.stringify(version) },
  plugins: [react(), licenseList({ uiDir: fileURLToPath(new URL(".", import.meta.url)) })],
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    fs: { allow: [".", "../common"] },
  },
  preview: { host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Both engines draw oklch and color-mix natively: keep the tokens as written.
    cssTarget: ["chrome111", "safari16.4"],
    sourcemap: false,
    // The licence notices (about 860 kB) are a chunk of their own, loaded
    // only when the licence dialog opens.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "licenses/**/*.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Generous for a loaded two-core machine; no test relies on it.
    testTimeout: 30000,
  },
});

/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves dist/ from its own scheme root, so asset URLs are absolute
// ("/assets/..."). The shared constants live in ../common, outside this folder.
export default defineConfig({
  base: "/",
  plugins: [react()],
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
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Generous for a loaded two-core machine; no test relies on it.
    testTimeout: 30000,
  },
});

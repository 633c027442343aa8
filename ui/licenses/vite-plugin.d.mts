import type { Plugin } from "vite";
export function licenseList(options: { uiDir: string }): Plugin;

// The licence list the build generates from what it ships (licenses/vite-plugin.mjs).
declare module "virtual:license-entries" {
  const entries: readonly { name: string; url: string; licenseName: string; copyright: string }[];
  export default entries;
}
declare module "virtual:license-notices" {
  const notices: Readonly<Record<string, string>>;
  export default notices;
}

export { inShell, windowLabel } from "./native";
export type { OrvaneNative, Unsubscribe } from "./native";
export * from "./commands";
export * from "./events";
export * from "./appWindow";
export { useSubscription } from "./useSubscription";
export type * from "./types";

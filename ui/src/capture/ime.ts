/** Keys pressed while an input method composes belong to the input method. */
export function isImeComposing(event: KeyboardEvent | { isComposing?: boolean; keyCode?: number; nativeEvent?: KeyboardEvent }): boolean {
  const native = "nativeEvent" in event && event.nativeEvent ? event.nativeEvent : (event as KeyboardEvent);
  return native.isComposing === true || native.keyCode === 229;
}

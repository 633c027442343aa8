import { useCallback, useState } from "react";
import { getSoundEffectsLibrary, type SoundEffectsLibrary } from "../bridge";

/** The sound folder and its files; null until read, or when it cannot be. */
export function useSoundLibrary(): { library: SoundEffectsLibrary | null; reload: () => void } {
  const [library, setLibrary] = useState<SoundEffectsLibrary | null>(null);
  const reload = useCallback(() => {
    getSoundEffectsLibrary().then(setLibrary, () => setLibrary(null));
  }, []);
  return { library, reload };
}

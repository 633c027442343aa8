import { useCallback, useEffect, useRef, useState } from "react";
import { getSecretStatus, saveSecret, type SecretProvider, type SecretStatus } from "../bridge";
import { perApiKey } from "../constants";
import { EMPTY_KEY_INPUTS, SecretInputs, type KeyInputs } from "./secretInputs";

export const KEY_SAVE_DELAY_MS = 450;

const NO_SECRETS: SecretStatus = perApiKey(() => false);

export interface SecretFields {
  status: SecretStatus;
  setStatus: (status: SecretStatus) => void;
  inputs: KeyInputs;
  edit: (provider: SecretProvider, text: string) => void;
  commit: (provider: SecretProvider, text: string) => void;
}

/** The API key fields and what the native side says it has stored; `setError` must be stable. */
export function useSecretInputs(setError: (text: string) => void): SecretFields {
  const [status, setStatus] = useState<SecretStatus>(NO_SECRETS);
  const [inputs, setInputs] = useState<KeyInputs>(EMPTY_KEY_INPUTS);
  const secrets = useRef<SecretInputs | null>(null);

  useEffect(() => {
    secrets.current = new SecretInputs({
      delayMs: KEY_SAVE_DELAY_MS,
      saveSecret,
      secretStatus: getSecretStatus,
      onInputs: setInputs,
      onStatus: setStatus,
      clearError: () => setError(""),
      onError: setError,
    });
    return () => secrets.current?.dispose();
  }, [setError]);

  const edit = useCallback((provider: SecretProvider, text: string) => secrets.current?.edit(provider, text), []);
  const commit = useCallback((provider: SecretProvider, text: string) => void secrets.current?.commit(provider, text), []);
  return { status, setStatus, inputs, edit, commit };
}

import { HostBridge } from './hostBridge';

export const UiLog = {
  info(text: string): void {
    console.log(text);
    void HostBridge.LogInfo(text);
  },
  warn(text: string): void {
    console.warn(text);
    void HostBridge.LogWarning(text);
  },
  error(text: string): void {
    console.error(text);
    void HostBridge.LogError(text);
  },
  debug(text: string): void {
    console.debug(text);
    void HostBridge.LogDebug(text);
  },
};

/** The text of anything thrown, for log lines and toasts. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

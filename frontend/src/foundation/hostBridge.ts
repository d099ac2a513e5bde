/** The manifest record of the newest release as the host hands it over. */
export interface LatestVersionInfo {
  version: string;
  releaseDate: string;
  description: string;
  downloads: Record<string, { url: string; md5: string }>;
  changelogUrl: string;
}

export type HostLogLevel = 'debug' | 'info' | 'warning' | 'error';

export interface HostRoot {
  config: {
    ConfigManager: {
      ReadConfig(key: string, def: string): Promise<string>;
      WriteConfig(key: string, value: string, minutes: number): Promise<boolean>;
    };
  };
  update: {
    UpdaterService: {
      Version(): Promise<string>;
      GetLatestVersionInfo(): Promise<LatestVersionInfo>;
      UpdateSelf(): Promise<null>;
      CheckForUpdates(): Promise<null>;
    };
  };
}

export interface ShellOps {
  log(level: HostLogLevel, text: string): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  minimise(): Promise<void>;
  quit(): Promise<void>;
  openExternal(url: string): Promise<void>;
}

declare global {
  interface Window {
    host: HostRoot;
    shell: ShellOps;
  }
}

// A window operation failing, synchronously or by rejection, leaves one console line.
function guarded(line: string, op: () => Promise<void> | undefined): void {
  try {
    const pending = op();
    if (pending && typeof pending.catch === 'function') pending.catch(() => console.error(line));
  } catch {
    console.error(line);
  }
}

export const HostBridge = {
  ReadConfig: (key: string, def: string): Promise<string> =>
    window.host.config.ConfigManager.ReadConfig(key, def),
  WriteConfig: (key: string, value: string, minutes: number): Promise<boolean> =>
    window.host.config.ConfigManager.WriteConfig(key, value, minutes),
  Version: (): Promise<string> => window.host.update.UpdaterService.Version(),
  GetLatestVersionInfo: (): Promise<LatestVersionInfo> =>
    window.host.update.UpdaterService.GetLatestVersionInfo(),
  UpdateSelf: (): Promise<null> => window.host.update.UpdaterService.UpdateSelf(),
  CheckForUpdates: (): Promise<null> => window.host.update.UpdaterService.CheckForUpdates(),

  setAlwaysOnTop(on: boolean): void {
    guarded('setAlwaysOnTop error', () => window.shell.setAlwaysOnTop(on));
  },
  minimise(): void {
    guarded('Minimise error', () => window.shell.minimise());
  },
  quit(): void {
    guarded('QuitApp error', () => window.shell.quit());
  },
  openExternal(url: string): void {
    guarded('openExternal error', () => window.shell.openExternal(url));
  },

  // Host log failures are deliberately left to surface.
  LogDebug: (text: string): Promise<void> => window.shell.log('debug', text),
  LogInfo: (text: string): Promise<void> => window.shell.log('info', text),
  LogWarning: (text: string): Promise<void> => window.shell.log('warning', text),
  LogError: (text: string): Promise<void> => window.shell.log('error', text),
};

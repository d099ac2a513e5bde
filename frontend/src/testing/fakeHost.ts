import { vi } from 'vitest';
import type { HostRoot, LatestVersionInfo, ShellOps } from '../foundation/hostBridge';

/** A recording stand-in for the host's bound objects and window operations. */
export interface FakeHost {
  config: Map<string, string>;
  host: HostRoot;
  shell: { [K in keyof ShellOps]: ReturnType<typeof vi.fn> };
}

let last: FakeHost | null = null;

/** The fake installed for the running test. */
export function fakeHost(): FakeHost {
  if (!last) throw new Error('no fake host installed');
  return last;
}

export function installFakeHost(): FakeHost {
  const config = new Map<string, string>();
  const latest: LatestVersionInfo = {
    version: 'v1.0.0',
    releaseDate: '',
    description: '',
    downloads: {},
    changelogUrl: '',
  };
  const host: HostRoot = {
    config: {
      ConfigManager: {
        ReadConfig: vi.fn(async (key: string, def: string) => config.get(key) ?? def),
        WriteConfig: vi.fn(async (key: string, value: string) => {
          config.set(key, value);
          return true;
        }),
      },
    },
    update: {
      UpdaterService: {
        Version: vi.fn(async () => 'v1.0.0'),
        GetLatestVersionInfo: vi.fn(async () => latest),
        UpdateSelf: vi.fn(async () => null),
        CheckForUpdates: vi.fn(async () => null),
      },
    },
  };
  const shell = {
    log: vi.fn(async () => undefined),
    setAlwaysOnTop: vi.fn(async () => undefined),
    minimise: vi.fn(async () => undefined),
    quit: vi.fn(async () => undefined),
    openExternal: vi.fn(async () => undefined),
  };
  window.host = host;
  window.shell = shell as unknown as ShellOps;
  last = { config, host, shell };
  return last;
}

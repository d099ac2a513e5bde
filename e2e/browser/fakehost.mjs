// A recording stand-in for the desktop host's page objects (window.host, window.shell),
// injected before the UI script runs. Settings live in an in-page map that survives reloads
// through sessionStorage; tests seed it through installFakeHost and read it with readFakeHost.

function fakeHostScript(seed) {
  const KEY = '__fakehost_config';
  const saved = sessionStorage.getItem(KEY);
  const config = saved ? JSON.parse(saved) : { ...seed.config };
  const persist = () => sessionStorage.setItem(KEY, JSON.stringify(config));
  persist();
  const calls = [];
  const record = (path, args) => calls.push({ path, args });
  const fake = {
    calls,
    config,
    latest: seed.latest,
    version: seed.version,
    failUpdate: seed.failUpdate,
  };
  window.__fakehost = fake;
  window.host = {
    config: {
      ConfigManager: {
        ReadConfig: async (key, def) => {
          record('config.ConfigManager.ReadConfig', [key, def]);
          // Like the settings file: a key stored with the empty text reads as empty.
          return Object.prototype.hasOwnProperty.call(config, key) ? config[key] : def;
        },
        WriteConfig: async (key, value, minutes) => {
          record('config.ConfigManager.WriteConfig', [key, value, minutes]);
          config[key] = value;
          persist();
          return true;
        },
      },
    },
    update: {
      UpdaterService: {
        Version: async () => {
          record('update.UpdaterService.Version', []);
          return fake.version;
        },
        GetLatestVersionInfo: async () => {
          record('update.UpdaterService.GetLatestVersionInfo', []);
          if (!fake.latest) throw new Error('not available yet');
          return fake.latest;
        },
        UpdateSelf: async () => {
          record('update.UpdaterService.UpdateSelf', []);
          if (fake.failUpdate) throw new Error(fake.failUpdate);
          return null;
        },
        CheckForUpdates: async () => {
          record('update.UpdaterService.CheckForUpdates', []);
          return null;
        },
      },
    },
  };
  window.shell = {
    log: async (level, text) => record('shell.log', [level, text]),
    setAlwaysOnTop: async (on) => record('shell.setAlwaysOnTop', [on]),
    minimise: async () => record('shell.minimise', []),
    quit: async () => record('shell.quit', []),
    openExternal: async (url) => record('shell.openExternal', [url]),
  };
}

/**
 * Injects the fake into every page of the context.
 * options: config (initial settings), version ("v1.0.0"), latest (manifest record or null),
 * failUpdate (error text for UpdateSelf, or null).
 */
export async function installFakeHost(context, options = {}) {
  const seed = {
    config: options.config ?? {},
    version: options.version ?? 'v1.0.0',
    latest: options.latest ?? null,
    failUpdate: options.failUpdate ?? null,
  };
  await context.addInitScript(fakeHostScript, seed);
}

/** The recorded calls and the current settings map of a page. */
export async function readFakeHost(page) {
  return page.evaluate(() => ({
    calls: window.__fakehost.calls.map((c) => ({ path: c.path, args: c.args })),
    config: { ...window.__fakehost.config },
  }));
}

/** Changes settings in the page's map (also kept across reloads). */
export async function seedConfig(page, entries) {
  await page.evaluate((e) => {
    Object.assign(window.__fakehost.config, e);
    sessionStorage.setItem('__fakehost_config', JSON.stringify(window.__fakehost.config));
  }, entries);
}

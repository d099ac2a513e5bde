// The settings file as the page sees it: bound ReadConfig/WriteConfig on the automation build,
// with the file beside the executable. Each test runs its own copy of the executable, so the
// file is the test's alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

import {
  Cleanup,
  binaries,
  startX,
  startDriver,
  launch,
  isolatedEnv,
  tempDir,
  runnableCopy,
  exists,
} from './lib.mjs';

const cleanup = new Cleanup();
let driver;

before(async () => {
  const x = await startX(cleanup, { windowManager: false });
  const env = await isolatedEnv(cleanup, x.display);
  driver = await startDriver(cleanup, env);
});

after(() => cleanup.run());

const CM = 'window.host.config.ConfigManager';

async function copyOfProgram(scope) {
  const binary = await runnableCopy(scope, binaries.automation);
  return { binary, file: path.join(path.dirname(binary), 'config.json') };
}

test('WriteConfig then ReadConfig; a number as the key is refused', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, file } = await copyOfProgram(scope);
  const cwd = await tempDir(scope);
  const app = await launch(scope, driver, { cwd, binary });

  assert.deepEqual(await app.call(`return await ${CM}.WriteConfig('name_method', '驼峰', 0);`), {
    ok: true,
    value: true,
  });
  assert.deepEqual(await app.call(`return await ${CM}.ReadConfig('name_method', '1');`), {
    ok: true,
    value: '驼峰',
  });
  assert.deepEqual(await app.call(`return await ${CM}.ReadConfig('absent', 'def');`), {
    ok: true,
    value: 'def',
  });
  const written = await readFile(file, 'utf8');
  assert.equal(
    written,
    '{\n  "settings": {\n    "name_method": {\n      "value": "驼峰",\n' +
      '      "expires": "0001-01-01T00:00:00Z"\n    }\n  }\n}',
  );

  const refused = await app.call(`return await ${CM}.WriteConfig(5, 'v', 0);`);
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^error parsing arguments: /);
  assert.equal(await readFile(file, 'utf8'), written, 'the refused call wrote nothing');
  assert.equal(await exists(path.join(cwd, 'config.json')), false);

  await app.close();
  assert.equal(await app.waitExit(), 0);
});

test('50 writes from the page without waiting: all 50 keys are kept', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, file } = await copyOfProgram(scope);
  const app = await launch(scope, driver, { cwd: await tempDir(scope), binary });

  const result = await app.call(`
    const calls = [];
    for (let i = 0; i < 50; i++) calls.push(${CM}.WriteConfig('key_' + i, 'value ' + i, i % 2 ? 1440 : 0));
    return await Promise.all(calls);`);
  assert.deepEqual(result, { ok: true, value: Array(50).fill(true) });

  const settings = JSON.parse(await readFile(file, 'utf8')).settings;
  assert.equal(Object.keys(settings).length, 50);
  for (let i = 0; i < 50; i++) assert.equal(settings[`key_${i}`].value, `value ${i}`);
  const read = await app.call(`
    const out = [];
    for (let i = 0; i < 50; i++) out.push(await ${CM}.ReadConfig('key_' + i, 'missing'));
    return out;`);
  assert.deepEqual(
    read.value,
    Array.from({ length: 50 }, (_, i) => `value ${i}`),
  );

  await app.close();
  assert.equal(await app.waitExit(), 0);
});

test('started from another working directory, the same file beside the executable', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, file } = await copyOfProgram(scope);
  const [cwdA, cwdB] = [await tempDir(scope), await tempDir(scope)];

  const first = await launch(scope, driver, { cwd: cwdA, binary });
  assert.deepEqual(await first.call(`return await ${CM}.WriteConfig('named_domain', '42', 0);`), {
    ok: true,
    value: true,
  });
  await first.close();
  assert.equal(await first.waitExit(), 0);

  const second = await launch(scope, driver, { cwd: cwdB, binary });
  assert.deepEqual(await second.call(`return await ${CM}.ReadConfig('named_domain', '0');`), {
    ok: true,
    value: '42',
  });
  await second.close();
  assert.equal(await second.waitExit(), 0);

  assert.ok(await exists(file));
  for (const cwd of [cwdA, cwdB]) assert.equal(await exists(path.join(cwd, 'config.json')), false);
});

import type { Mock } from 'vitest';
import type { Navigate } from './navigation';
import { RefreshClient } from './httpClients';
import { LocalStore } from './localStore';
import { computeSign } from './sign';
import { LOCK_LIFETIME_MS, checkToken } from './tokenCheck';
import { fakeHost } from '../testing/fakeHost';
import { makeToken, withLoopbackService } from '../testing/loopback';

let navigate: Mock<Navigate>;
const h = withLoopbackService();

beforeEach(() => {
  navigate = vi.fn<Navigate>();
});
afterEach(() => {
  RefreshClient.defaults.timeout = 5000;
  vi.useRealTimers();
});

function logLines(): string[] {
  return fakeHost().shell.log.mock.calls.map(([, text]) => text as string);
}

const hourFromNow = () => Math.floor(Date.now() / 1000) + 3600;

/** A signed-in account whose validity flag has lapsed. */
function lapsedAccount(): { uuid: string; token: string } {
  const token = makeToken({ exp: hourFromNow() });
  LocalStore.setItem('sys_uid', 'u1');
  LocalStore.setItem('sys_token', token);
  return { uuid: LocalStore.getUuid(), token };
}

function expectSignedOut() {
  expect(localStorage.getItem('sys_uid')).toBeNull();
  expect(localStorage.getItem('sys_token')).toBeNull();
  expect(localStorage.getItem('sys_token_valid')).toBeNull();
  expect(LocalStore.getItem('sys_token_lock')).toBe('0');
  expect(navigate).toHaveBeenCalledWith('/login', { replace: true });
}

test('first start: no account, an identifier is made and the sign-in page replaces this one', async () => {
  await checkToken(navigate);
  expect(logLines()).toEqual([
    '开始检查token',
    '用户信息不完整，清除信息并跳转到登录页',
    '清除用户信息',
  ]);
  expect(LocalStore.getItem('sys_uuid')).toMatch(/^[0-9a-f-]{36}$/);
  expect(navigate).toHaveBeenCalledWith('/login', { replace: true });
  expect(h.service.requests).toHaveLength(0);
});

test('a valid token needs no request', async () => {
  lapsedAccount();
  LocalStore.setItem('sys_token_valid', '1');
  await checkToken(navigate);
  expect(logLines()).toEqual(['开始检查token', 'token有效，无需刷新']);
  expect(h.service.requests).toHaveLength(0);
  expect(navigate).not.toHaveBeenCalled();
});

test('a lapsed flag is refreshed with a signed request and the new token is kept', async () => {
  const { uuid, token } = lapsedAccount();
  const fresh = makeToken({ exp: hourFromNow(), n: 2 });
  h.service.handle(() => ({ body: { code: 0, data: { token: fresh } } }));
  await checkToken(navigate);

  const [req] = h.service.requests;
  expect([req.method, req.path]).toEqual(['POST', '//api/v1/auth/refresh_token']);
  expect(req.headers.authorization).toBe(token);
  expect(req.headers['content-type']).toBe('application/json');
  const body = JSON.parse(req.body);
  expect(Object.keys(body)).toEqual(['uuid', 'time_stamp', 'sign']);
  expect(body.uuid).toBe(uuid);
  expect(body.sign).toBe(computeSign(uuid + String(body.time_stamp)));

  expect(LocalStore.getItem('sys_token')).toBe(fresh);
  expect(LocalStore.getItem('sys_token_valid')).toBe('1');
  expect(LocalStore.getItem('sys_token_lock')).toBe('0');
  expect(logLines()).toEqual(['开始检查token', '开始刷新token', '开始刷新token', '刷新token成功']);
  expect(navigate).not.toHaveBeenCalled();
});

test('a refresh answered with code 401 signs out', async () => {
  lapsedAccount();
  h.service.handle(() => ({ body: { code: 401, message: 'expired' } }));
  await checkToken(navigate);
  expect(logLines()).toContain('刷新token失败: 401');
  expectSignedOut();
  expect(LocalStore.getItem('sys_uuid')).not.toBe('');
});

test.each([
  ['a timeout', { hang: true }, '刷新token出错: timeout of 200ms exceeded'],
  ['an HTTP error status', { status: 401, body: { code: 401 } }, '刷新token出错: '],
  ['an undecodable token', { body: { code: 0, data: { token: 'junk' } } }, '刷新token出错: '],
])('a refresh failing with %s signs out', async (_name, reply, line) => {
  RefreshClient.defaults.timeout = 200;
  lapsedAccount();
  h.service.handle(() => reply);
  await checkToken(navigate);
  expect(logLines().some((l) => l.startsWith(line))).toBe(true);
  expectSignedOut();
});

test('two checks at once send exactly one refresh; the other waits and then finds it valid', async () => {
  lapsedAccount();
  const fresh = makeToken({ exp: hourFromNow(), n: 3 });
  h.service.handle(async () => {
    await new Promise((r) => setTimeout(r, 300));
    return { body: { code: 0, data: { token: fresh } } };
  });
  await Promise.all([checkToken(navigate), checkToken(navigate)]);
  expect(h.service.requests).toHaveLength(1);
  const lines = logLines();
  expect(lines).toContain('token正在刷新中，等待2秒后重试');
  expect(lines.filter((l) => l === 'token有效，无需刷新')).toHaveLength(1);
  expect(LocalStore.getItem('sys_token')).toBe(fresh);
});

test('a lock left by a refresh that never ended lapses and no longer holds checks back', async () => {
  lapsedAccount();
  vi.useFakeTimers({ toFake: ['Date'] });
  const start = Date.now();
  LocalStore.setItem('sys_token_lock', '1', { expires: new Date(start + LOCK_LIFETIME_MS) });
  vi.setSystemTime(start + LOCK_LIFETIME_MS);
  h.service.handle(() => ({
    body: { code: 0, data: { token: makeToken({ exp: hourFromNow() }) } },
  }));
  await checkToken(navigate);
  expect(h.service.requests).toHaveLength(1);
  expect(logLines()).not.toContain('token正在刷新中，等待2秒后重试');
});

test('the lock taken for a refresh is short-lived', async () => {
  lapsedAccount();
  let lockSeen: { expires: number; data: string } | null = null;
  h.service.handle(() => {
    lockSeen = JSON.parse(localStorage.getItem('sys_token_lock')!);
    return { body: { code: 1 } };
  });
  const before = Date.now();
  await checkToken(navigate);
  expect(lockSeen!.data).toBe('1');
  expect(lockSeen!.expires).toBeGreaterThanOrEqual(before + LOCK_LIFETIME_MS);
  expect(lockSeen!.expires).toBeLessThanOrEqual(Date.now() + LOCK_LIFETIME_MS);
});

import { login, logout, sendCode } from './authService';
import { LocalStore } from './localStore';
import { fakeHost } from '../testing/fakeHost';
import { makeToken, pointClientsAt, startLoopback, withLoopbackService } from '../testing/loopback';

const h = withLoopbackService();

const logs = () => fakeHost().shell.log.mock.calls.map(([level, text]) => `${level} ${text}`);

describe('login', () => {
  test('success stores the token, its flag and the uid, and returns the reply data', async () => {
    const token = makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
    h.service.handle(() => ({ body: { code: 0, data: { token, uid: 'u9' } } }));
    expect(await login('13800138000', '123456')).toEqual({ token, uid: 'u9' });
    expect(LocalStore.getItem('sys_token')).toBe(token);
    expect(LocalStore.getItem('sys_token_valid')).toBe('1');
    expect(LocalStore.getItem('sys_uid')).toBe('u9');
    expect(h.toastSuccess.mock.calls).toEqual([['登录成功']]);
    expect(logs()).toEqual(['info 开始登录，手机号: 13800138000', 'info 登录成功，用户ID: u9']);
    expect(JSON.parse(h.service.requests[0].body).area_code).toBe('86');
  });

  test("a refused code shows the service's message, then 登录失败", async () => {
    h.service.handle(() => ({ body: { code: 1, message: '验证码错误' } }));
    expect(await login('13800138000', '000000')).toBe(false);
    expect(h.toastError.mock.calls).toEqual([['验证码错误'], ['登录失败']]);
    expect(logs()).toContain('warning 登录失败：API返回false');
    expect(LocalStore.getItem('sys_uid')).toBe('');
  });

  test('an unusable token: error line and toast with the error text; no uid stored', async () => {
    h.service.handle(() => ({ body: { code: 0, data: { token: 'junk', uid: 'u9' } } }));
    expect(await login('13800138000', '123456')).toBe(false);
    const line = logs().find((l) => l.startsWith('error 登录出错: '));
    expect(line).toBeDefined();
    expect(h.toastError.mock.calls).toEqual([
      ['登录失败：' + line!.slice('error 登录出错: '.length)],
    ]);
    expect(LocalStore.getItem('sys_token')).toBe('junk');
    expect(LocalStore.getItem('sys_uid')).toBe('');
  });
});

describe('sendCode', () => {
  test.each([
    ['sent', { body: { code: 0, data: true } }, true, [], [['发送成功']]],
    ['refused', { body: { code: 2, message: '太频繁' } }, false, [['太频繁'], ['发送失败']], []],
    ['data false', { body: { code: 0, data: false } }, false, [['发送失败']], []],
  ])('%s', async (_name, reply, result, errors, successes) => {
    h.service.handle(() => reply);
    expect(await sendCode('13800138000')).toBe(result);
    expect(h.toastError.mock.calls).toEqual(errors);
    expect(h.toastSuccess.mock.calls).toEqual(successes);
    expect(h.service.requests[0].path).toBe('//api/v1/auth/sms_code');
  });
});

describe('logout', () => {
  test('with the service unreachable it still signs out and opens the sign-in page as a new entry', async () => {
    LocalStore.setItem('sys_uid', 'u1');
    LocalStore.setToken(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }));
    const gone = await startLoopback();
    await gone.close();
    pointClientsAt(gone.url);
    const navigate = vi.fn();
    expect(await logout(navigate)).toBe(true);
    expect(h.toastError.mock.calls).toEqual([['网络错误，请稍后再试！']]);
    expect(localStorage.getItem('sys_uid')).toBeNull();
    expect(localStorage.getItem('sys_token')).toBeNull();
    expect(localStorage.getItem('sys_token_valid')).toBeNull();
    expect(navigate).toHaveBeenCalledWith('/login');
    expect(logs()).toContain('info 退出登录成功');
  });

  test('sends the sign-out request with the stored token', async () => {
    LocalStore.setItem('sys_uid', 'u1');
    const token = makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
    LocalStore.setToken(token);
    h.service.handle(() => ({ body: { code: 0, data: null } }));
    expect(await logout(vi.fn())).toBe(true);
    expect(h.service.requests.map((r) => [r.path, r.headers.authorization])).toEqual([
      ['//api/v1/auth/logout', token],
    ]);
  });
});

import {
  copyTransApi,
  exitDomainApi,
  getTransApi,
  getUserConfigApi,
  loginApi,
  logoutApi,
  smsCodeApi,
} from './api';
import { callApi } from './callApi';
import { RefreshClient, ServiceClient } from './httpClients';
import { LocalStore } from './localStore';
import { computeSign } from './sign';
import {
  makeToken,
  pointClientsAt,
  startLoopback,
  type Reply,
  withLoopbackService,
} from '../testing/loopback';

const h = withLoopbackService();

afterEach(() => {
  ServiceClient.defaults.timeout = 15000;
});

function signInLocally(token = makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 })) {
  LocalStore.setItem('sys_uid', 'u1');
  LocalStore.getUuid();
  LocalStore.setToken(token);
  return token;
}

const JSON_POST = {
  url: '/v1/trans/copy',
  method: 'post' as const,
  headers: { 'Content-Type': 'application/json' },
  data: { id: '1' },
};

describe('callApi reply kinds', () => {
  test.each<[string, Reply, unknown, string | null]>([
    ['code 0 gives data', { body: { code: 0, data: { a: 1 } } }, { a: 1 }, null],
    ['code 0 with null data gives null', { body: { code: 0, data: null } }, null, null],
    ['code "0" is a failure', { body: { code: '0', message: '服务说不' } }, false, '服务说不'],
    ['non-zero code without message', { body: { code: 7, message: '' } }, false, '请求失败'],
    ['200 with a body that is not JSON', { text: 'hello' }, false, '请求失败'],
    ['500 with a message', { status: 500, body: { message: '内部错误' } }, false, '内部错误'],
    ['500 without a message', { status: 500, text: 'oops' }, false, '网络错误，请稍后再试！'],
    [
      '404 with an empty message',
      { status: 404, body: { message: '' } },
      false,
      '网络错误，请稍后再试！',
    ],
  ])('%s', async (_name, reply, result, toast) => {
    h.service.handle(() => reply);
    expect(await callApi(JSON_POST, false)).toEqual(result);
    if (toast === null) expect(h.toastError).not.toHaveBeenCalled();
    else expect(h.toastError.mock.calls).toEqual([[toast]]);
  });

  test('a timeout shows the timeout text', async () => {
    ServiceClient.defaults.timeout = 200;
    h.service.handle(() => ({ hang: true }));
    expect(await callApi(JSON_POST, false)).toBe(false);
    expect(h.toastError.mock.calls).toEqual([['连接超时，请稍候再试！']]);
  });

  test('no connection shows the network text', async () => {
    const gone = await startLoopback();
    await gone.close();
    pointClientsAt(gone.url);
    expect(await callApi(JSON_POST, false)).toBe(false);
    expect(h.toastError.mock.calls).toEqual([['网络错误，请稍后再试！']]);
  });

  test('403 with a stored token raises navigateToLogin once per request, no toast, token kept', async () => {
    const token = signInLocally();
    const seen = vi.fn();
    window.addEventListener('navigateToLogin', seen);
    h.service.handle(() => ({ status: 403, body: { code: 403, message: 'forbidden' } }));
    expect(await callApi(JSON_POST, false)).toBe(false);
    expect(await callApi(JSON_POST, false)).toBe(false);
    window.removeEventListener('navigateToLogin', seen);
    expect(seen).toHaveBeenCalledTimes(2);
    expect(h.toastError).not.toHaveBeenCalled();
    expect(LocalStore.getItem('sys_token')).toBe(token);
    expect(LocalStore.getItem('sys_token_valid')).toBe('1');
  });

  test('403 without a token: no event, no toast', async () => {
    const seen = vi.fn();
    window.addEventListener('navigateToLogin', seen);
    h.service.handle(() => ({ status: 403 }));
    expect(await callApi(JSON_POST, false)).toBe(false);
    window.removeEventListener('navigateToLogin', seen);
    expect(seen).not.toHaveBeenCalled();
    expect(h.toastError).not.toHaveBeenCalled();
  });
});

describe('wire shape', () => {
  beforeEach(() => h.service.handle(() => ({ body: { code: 0, data: true } })));

  test('a GET carries Accept and the raw token but no Content-Type or body', async () => {
    const token = signInLocally();
    await getUserConfigApi();
    const [req] = h.service.requests;
    expect(req.method).toBe('GET');
    expect(req.path).toBe('//api/v1/user/config');
    expect(req.headers.accept).toBe('application/json, text/plain, */*');
    expect(req.headers.authorization).toBe(token);
    expect(req.headers['content-type']).toBeUndefined();
    expect(req.body).toBe('');
  });

  test('a POST without data has no body and no Content-Type; with data, compact JSON', async () => {
    signInLocally();
    await logoutApi();
    await copyTransApi({ id: 9 });
    const [logout, copy] = h.service.requests;
    expect([logout.method, logout.path, logout.body]).toEqual(['POST', '//api/v1/auth/logout', '']);
    expect(logout.headers['content-type']).toBeUndefined();
    expect([copy.path, copy.body, copy.headers['content-type']]).toEqual([
      '//api/v1/trans/copy',
      '{"id":9}',
      'application/json',
    ]);
  });

  test('a DELETE carries its JSON body', async () => {
    signInLocally();
    await exitDomainApi({ id: '7' });
    const [req] = h.service.requests;
    expect([req.method, req.path, req.body]).toEqual([
      'DELETE',
      '//api/v1/domain/exit',
      '{"id":"7"}',
    ]);
    expect(req.headers['content-type']).toBe('application/json');
  });

  test.each([
    ['user name', 'phrase=user+name'],
    ['用户名', 'phrase=%E7%94%A8%E6%88%B7%E5%90%8D'],
    ['a*b-c._~!', 'phrase=a*b-c._%7E%21'],
  ])('the phrase %j travels as %s', async (phrase, query) => {
    signInLocally();
    await getTransApi({ phrase });
    expect(h.service.requests[0].path).toBe('//api/v1/trans?' + query);
  });

  test('signed bodies: members in order, sign over the named fields, no token check', async () => {
    // A lapsed flag would make a token check refresh first; these requests must not.
    LocalStore.setItem('sys_uid', 'u1');
    LocalStore.setItem('sys_token', 'stored-token');
    const refresh = vi.spyOn(RefreshClient, 'post');
    const uuid = LocalStore.getUuid();
    await smsCodeApi({ area_code: '86', mobile: '13800138000', uuid });
    await loginApi({ area_code: '86', mobile: '13800138000', sms_code: '123456', uuid });
    expect(refresh).not.toHaveBeenCalled();
    const [sms, login] = h.service.requests.map((r) => ({ ...r, json: JSON.parse(r.body) }));
    expect(Object.keys(sms.json)).toEqual(['area_code', 'mobile', 'uuid', 'time_stamp', 'sign']);
    expect(sms.json.sign).toBe(computeSign('8613800138000' + uuid + sms.json.time_stamp));
    expect(Object.keys(login.json)).toEqual([
      'area_code',
      'mobile',
      'sms_code',
      'uuid',
      'time_stamp',
      'sign',
    ]);
    expect(login.json.sign).toBe(computeSign('8613800138000123456' + uuid + login.json.time_stamp));
    expect(typeof login.json.time_stamp).toBe('number');
    expect(sms.headers.authorization).toBe('stored-token');
    expect(login.path).toBe('//api/v1/auth/login');
  });

  test('PUT or POST without the JSON type falls back to form encoding', async () => {
    await callApi(
      { url: '/v1/x', method: 'post', headers: {}, data: { a: 'x y', b: [1, 2] } },
      false,
    );
    const [req] = h.service.requests;
    expect(req.body).toBe('a=x%20y&b=1&b=2');
    expect(req.headers['content-type']).toBe('application/x-www-form-urlencoded');
  });

  test('the clients keep their timeouts', () => {
    expect([ServiceClient.defaults.timeout, RefreshClient.defaults.timeout]).toEqual([15000, 5000]);
  });
});

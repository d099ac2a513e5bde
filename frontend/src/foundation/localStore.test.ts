import { LocalStore } from './localStore';
import { makeToken } from '../testing/loopback';

const DAY = 86400 * 1000;
const NOW = Date.UTC(2024, 5, 12, 8, 0, 0);

function record(key: string): { expires: number | null; data: unknown } {
  return JSON.parse(localStorage.getItem(key)!);
}

describe('LocalStore', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  test.each([
    ['no option: ten years', undefined, NOW + 3650 * DAY],
    ['a number of days', { expires: 2 }, NOW + 2 * DAY],
    ['a point in time', { expires: new Date(NOW + 5000) }, NOW + 5000],
  ])('setItem lifetime: %s', (_name, options, expected) => {
    LocalStore.setItem('k', 'v', options);
    expect(localStorage.getItem('k')).toBe(`{"expires":${expected},"data":"v"}`);
    expect(LocalStore.getItem('k')).toBe('v');
  });

  test('a record lapses at exactly its moment and is rewritten with the default', () => {
    LocalStore.setItem('k', 'v', { expires: new Date(NOW + 1000) });
    vi.setSystemTime(NOW + 999);
    expect(LocalStore.getItem('k', 'd')).toBe('v');
    vi.setSystemTime(NOW + 1000);
    expect(LocalStore.getItem('k', 'd')).toBe('d');
    expect(record('k')).toEqual({ expires: NOW + 1000 + 3650 * DAY, data: 'd' });
  });

  test('a missing key reads as the default and keeps it for ten years', () => {
    expect(LocalStore.getItem('is_top', '0')).toBe('0');
    expect(record('is_top')).toEqual({ expires: NOW + 3650 * DAY, data: '0' });
    expect(LocalStore.getItem('other')).toBe('');
    expect(record('other').data).toBe('');
  });

  test('a damaged record logs the parse error and is replaced by the default', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('k', 'not json{');
    expect(LocalStore.getItem('k', 'd')).toBe('d');
    expect(err).toHaveBeenCalledWith('JSON parse error:', expect.any(SyntaxError));
    expect(record('k').data).toBe('d');
  });

  test('a record without a number lifetime never lapses; non-text data comes back as stored', () => {
    localStorage.setItem('k', '{"expires":null,"data":"v"}');
    vi.setSystemTime(NOW + 100000 * DAY);
    expect(LocalStore.getItem('k')).toBe('v');
    LocalStore.setItem('sys_uid', 42);
    expect(LocalStore.getItem<unknown>('sys_uid')).toBe(42);
  });

  test('removeItem deletes the entry', () => {
    LocalStore.setItem('k', 'v');
    LocalStore.removeItem('k');
    expect(localStorage.getItem('k')).toBeNull();
  });
});

describe('getUuid', () => {
  test('creates a version 1 identifier once and keeps it; a removed one is made anew', () => {
    const first = LocalStore.getUuid();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(LocalStore.getUuid()).toBe(first);
    expect(record('sys_uuid').data).toBe(first);
    LocalStore.removeItem('sys_uuid');
    const second = LocalStore.getUuid();
    expect(second).not.toBe(first);
    expect(second[14]).toBe('1');
  });
});

describe('setToken', () => {
  let log: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  test('a future exp makes the flag valid until exp', () => {
    const exp = Math.floor(Date.now() / 1000) + 3600;
    const token = makeToken({ exp, uid: 'u1' });
    LocalStore.setToken(token);
    expect(LocalStore.getItem('sys_token')).toBe(token);
    expect(record('sys_token_valid')).toEqual({ expires: exp * 1000, data: '1' });
    expect(log).toHaveBeenCalledWith('token valid:', '1');
  });

  test('a past exp stores the token but the flag reads back empty', () => {
    const token = makeToken({ exp: Math.floor(Date.now() / 1000) - 10 });
    LocalStore.setToken(token);
    expect(LocalStore.getItem('sys_token')).toBe(token);
    expect(log).toHaveBeenCalledWith('token valid:', '');
    expect(LocalStore.getItem('sys_token_valid')).toBe('');
  });

  test('no exp claim: the flag never lapses', () => {
    LocalStore.setToken(makeToken({ uid: 'u1' }));
    expect(record('sys_token_valid')).toEqual({ expires: null, data: '1' });
    expect(LocalStore.getItem('sys_token_valid')).toBe('1');
  });

  test('an undecodable token is stored, then fails, leaving the flag as it was', () => {
    LocalStore.setItem('sys_token_valid', 'earlier');
    expect(() => LocalStore.setToken('garbage')).toThrow();
    expect(LocalStore.getItem('sys_token')).toBe('garbage');
    expect(LocalStore.getItem('sys_token_valid')).toBe('earlier');
  });
});

import { v1 as uuidv1 } from 'uuid';
import { jwtDecode } from 'jwt-decode';

const DAY_MS = 86400 * 1000;
const DEFAULT_DAYS = 3650;

/** A number is a count of days from now; a Date is the moment itself. */
export interface StoreOptions {
  expires?: number | Date;
}

interface StoreRecord {
  expires?: unknown;
  data?: unknown;
}

function lapseMoment(expires: number | Date | undefined): number {
  if (expires instanceof Date) return expires.getTime();
  const days = typeof expires === 'number' ? expires : DEFAULT_DAYS;
  return Date.now() + days * DAY_MS;
}

function setItem(key: string, value: unknown, options: StoreOptions = {}): void {
  // An invalid Date (a token without exp) becomes null in JSON, which never lapses.
  const record = { expires: lapseMoment(options.expires), data: value };
  localStorage.setItem(key, JSON.stringify(record));
}

function getItem<T = string>(key: string, def?: NoInfer<T>): T {
  const fallback = (def ?? '') as T;
  const raw = localStorage.getItem(key);
  let value: unknown = '';
  if (raw) {
    try {
      const record = JSON.parse(raw) as StoreRecord | null;
      const expires = record?.expires;
      if (typeof expires === 'number' && expires <= Date.now()) {
        localStorage.removeItem(key);
      } else {
        // A record without data reads as empty, like a missing one.
        value = record?.data ?? '';
      }
    } catch (err) {
      console.error('JSON parse error:', err);
    }
  }
  if (value === '') {
    setItem(key, fallback);
    return fallback;
  }
  return value as T;
}

function removeItem(key: string): void {
  localStorage.removeItem(key);
}

function getUuid(): string {
  const stored = getItem('sys_uuid');
  if (stored !== '') return String(stored);
  const id = uuidv1();
  setItem('sys_uuid', id);
  return id;
}

/** Stores the token, then its validity flag until the token's exp; throws when undecodable. */
function setToken(token: string): void {
  setItem('sys_token', token);
  const payload = jwtDecode<{ exp?: number }>(token);
  const expires = new Date((payload.exp as number) * 1000);
  setItem('sys_token_valid', '1', { expires });
  console.log('expires:', expires);
  console.log('token valid:', getItem('sys_token_valid'));
}

export const LocalStore = { setItem, getItem, removeItem, getUuid, setToken };

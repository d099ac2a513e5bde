/** The body of every naming-service reply; only the number 0 means success. */
export interface ReplyEnvelope<T = unknown> {
  code?: unknown;
  message?: unknown;
  data?: T;
}

export interface TransItem {
  id: string | number;
  translation: string;
  meaning: string;
  all_copied: string;
  domain_copied: string;
}

export interface DomainEntry {
  id: string;
  nickname: string;
  invite_code: string;
  [more: string]: unknown;
}

export interface UserInfo {
  uid: string;
  username: string;
  mobile: string;
  desc: string;
  invite_code: string;
  created_at: string;
  invitee_count: string;
  [more: string]: unknown;
}

export interface UserConfig {
  named_domain: string;
  history_count: string;
  ai_count: string;
  match_type: string;
  return_order: string;
  name_method: string;
  is_auto_update: string;
}

export interface LoginReply {
  token: string;
  uid: string | number;
}

/** The request record handed to callApi. */
export interface ApiConfig {
  url: string;
  method: 'get' | 'post' | 'put' | 'delete';
  headers: Record<string, string>;
  data?: unknown;
}

/** Callers count missing, null, false, 0 and empty text as failure. */
export function isPresent<T>(data: T | false | null | undefined | 0 | ''): data is T {
  return data !== undefined && data !== null && data !== false && data !== 0 && data !== '';
}

import { isAxiosError } from 'axios';
import type { ApiConfig, ReplyEnvelope } from './apiTypes';
import { ServiceClient } from './httpClients';
import { LocalStore } from './localStore';
import { checkToken } from './tokenCheck';
import { Toast } from './toast';

/** Raised on the window when the service refuses a held sign-in; the routes open the sign-in page. */
export const NAVIGATE_TO_LOGIN = 'navigateToLogin';
const navigateToLoginEvent = new Event(NAVIGATE_TO_LOGIN);

function nonEmptyText(value: unknown): string | null {
  if (value === undefined || value === null || value === '') return null;
  return String(value);
}

function reportTransportError(err: unknown): void {
  console.error(err);
  const response = isAxiosError(err) ? err.response : undefined;
  if (response?.status === 403) {
    if (LocalStore.getItem('sys_token') !== '') window.dispatchEvent(navigateToLoginEvent);
    return;
  }
  const body = response?.data as ReplyEnvelope | undefined;
  const serviceMessage =
    body && typeof body === 'object' ? nonEmptyText((body as ReplyEnvelope).message) : null;
  if (serviceMessage !== null) Toast.error(serviceMessage);
  else if (isAxiosError(err) && err.code === 'ECONNABORTED') Toast.error('连接超时，请稍候再试！');
  else Toast.error('网络错误，请稍后再试！');
}

/**
 * The one way to the naming service: gives the envelope's data, or false after a toast.
 * Never throws.
 */
export async function callApi<T = unknown>(
  config: ApiConfig,
  checkTokenFirst = true,
): Promise<T | false> {
  try {
    if (checkTokenFirst) await checkToken();
    const reply = await ServiceClient.request<ReplyEnvelope<T>>(config);
    const body = reply.data;
    if (!body || typeof body !== 'object' || body.code !== 0) {
      const text = body && typeof body === 'object' ? nonEmptyText(body.message) : null;
      Toast.error(text ?? '请求失败');
      return false;
    }
    return body.data as T;
  } catch (err) {
    try {
      reportTransportError(err);
    } catch (inner) {
      console.error(inner);
    }
    return false;
  }
}

import { ApiRoutes } from './apiRoutes';
import type { ReplyEnvelope } from './apiTypes';
import { RefreshClient } from './httpClients';
import { LocalStore } from './localStore';
import { navigateTo, type Navigate } from './navigation';
import { computeSign } from './sign';
import { UiLog, errorText } from './uiLog';

// A window closed mid-refresh leaves the lock at "1"; giving the lock a lifetime well past the
// refresh's 5-second timeout makes such a stale lock lapse and read as free.
export const LOCK_LIFETIME_MS = 30 * 1000;
const RETRY_WAIT_MS = 2000;

function isEmpty(value: unknown): boolean {
  return value === '' || value === null || value === undefined;
}

export function clearUserInfo(): void {
  UiLog.info('清除用户信息');
  LocalStore.removeItem('sys_uid');
  LocalStore.removeItem('sys_token');
  LocalStore.removeItem('sys_token_valid');
}

async function refresh(uuid: string, token: string): Promise<ReplyEnvelope<{ token: string }>> {
  UiLog.info('开始刷新token');
  const timeStamp = Math.floor(Date.now() / 1000);
  const body = { uuid, time_stamp: timeStamp, sign: computeSign(uuid + String(timeStamp)) };
  const reply = await RefreshClient.post<ReplyEnvelope<{ token: string }>>(
    ApiRoutes.domain + '/api' + ApiRoutes.refreshToken,
    JSON.stringify(body),
    { headers: { 'Content-Type': 'application/json', Authorization: token } },
  );
  return reply.data;
}

/** Lets a request go on with a usable token: refreshes a lapsed one, or signs out. */
export async function checkToken(navigate: Navigate = navigateTo): Promise<void> {
  UiLog.info('开始检查token');
  const uid = LocalStore.getItem<unknown>('sys_uid');
  const uuid = LocalStore.getUuid();
  const token = LocalStore.getItem<unknown>('sys_token');
  const valid = LocalStore.getItem<unknown>('sys_token_valid');

  if (!isEmpty(uid) && !isEmpty(uuid) && !isEmpty(token) && !isEmpty(valid)) {
    UiLog.info('token有效，无需刷新');
    return;
  }
  if (isEmpty(uuid) || isEmpty(uid) || isEmpty(token)) {
    UiLog.warn('用户信息不完整，清除信息并跳转到登录页');
    clearUserInfo();
    navigate('/login', { replace: true });
    return;
  }

  // Nothing else runs between reading the lock and taking it.
  if (LocalStore.getItem('sys_token_lock') !== '1') {
    UiLog.info('开始刷新token');
    LocalStore.setItem('sys_token_lock', '1', { expires: new Date(Date.now() + LOCK_LIFETIME_MS) });
    try {
      const reply = await refresh(uuid, String(token));
      if (!reply || typeof reply !== 'object' || reply.code !== 0) {
        UiLog.error('刷新token失败: ' + String(reply?.code));
        clearUserInfo();
        navigate('/login', { replace: true });
      } else {
        UiLog.info('刷新token成功');
        LocalStore.setToken((reply.data as { token: string }).token);
      }
    } catch (err) {
      UiLog.error('刷新token出错: ' + errorText(err));
      clearUserInfo();
      navigate('/login', { replace: true });
    } finally {
      LocalStore.setItem('sys_token_lock', '0');
    }
    return;
  }

  UiLog.info('token正在刷新中，等待2秒后重试');
  await new Promise((resolve) => setTimeout(resolve, RETRY_WAIT_MS));
  await checkToken(navigate);
}

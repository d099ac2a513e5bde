import {
  createDomainApi,
  deleteDomainApi,
  exitDomainApi,
  getDomainListApi,
  joinDomainApi,
  updateDomainApi,
} from './api';
import { isPresent, type DomainEntry } from './apiTypes';
import { Toast } from './toast';
import { UiLog, errorText } from './uiLog';

interface Lines {
  start: string;
  success: string;
  /** Heads the warning, the error line and the error toast. */
  failure: string;
}

/** The one pattern of every project operation: start line, request, then success, warning or error. */
async function run<R, T>(
  lines: Lines,
  request: () => Promise<R | false>,
  onSuccess: (reply: R) => T,
): Promise<T | false> {
  UiLog.info(lines.start);
  try {
    const reply = await request();
    if (!isPresent(reply)) {
      UiLog.warn(lines.failure + '：API返回false');
      return false;
    }
    const result = onSuccess(reply);
    UiLog.info(lines.success);
    return result;
  } catch (err) {
    UiLog.error(lines.failure + ': ' + errorText(err));
    Toast.error(lines.failure + ':' + errorText(err));
    return false;
  }
}

export async function getDomainList(): Promise<DomainEntry[] | false> {
  UiLog.info('开始获取域列表');
  try {
    const reply = await getDomainListApi();
    if (!isPresent(reply)) {
      UiLog.warn('获取域列表失败：API返回false');
      return false;
    }
    const list = reply.domains_list;
    // A reply without the list is a broken reply, not an empty one.
    if (!Array.isArray(list)) throw new Error('reply has no domains_list');
    UiLog.info('成功获取域列表，共' + list.length + '个域');
    return list;
  } catch (err) {
    UiLog.error('获取域列表失败: ' + errorText(err));
    Toast.error('获取域列表失败:' + errorText(err));
    return false;
  }
}

export function createDomain(entry: { nickname: string; description: string }) {
  return run(
    {
      start: '开始创建域: ' + entry.nickname,
      success: '成功创建域: ' + entry.nickname,
      failure: '创建域失败',
    },
    () => createDomainApi(entry),
    (created) => created,
  );
}

export function updateDomain(entry: Partial<DomainEntry> & { id: string }) {
  return run(
    {
      start: '开始更新域: ' + entry.id,
      success: '成功更新域: ' + entry.id,
      failure: '更新域失败',
    },
    () => updateDomainApi(entry),
    () => true as const,
  );
}

export function deleteDomain(id: string) {
  return run(
    {
      start: '开始删除域: ' + id,
      success: '成功删除域: ' + id,
      failure: '删除域失败',
    },
    () => deleteDomainApi({ id }),
    () => true as const,
  );
}

/** Gives the joined entry, which the service nests under the reply's own `data`. */
export function joinDomain(inviteCode: string): Promise<DomainEntry | undefined | false> {
  return run(
    {
      start: '开始加入域，邀请码: ' + inviteCode,
      success: '成功加入域，邀请码: ' + inviteCode,
      failure: '加入域失败',
    },
    () => joinDomainApi({ invite_code: inviteCode }),
    (reply) => reply.data,
  );
}

export function exitDomain(id: string) {
  return run(
    {
      start: '开始退出域: ' + id,
      success: '成功退出域: ' + id,
      failure: '退出域失败',
    },
    () => exitDomainApi({ id }),
    () => true as const,
  );
}

export const DomainService = {
  getDomainList,
  createDomain,
  updateDomain,
  deleteDomain,
  joinDomain,
  exitDomain,
};

import { getUserConfigApi, getUserInfoApi, updateUserConfigApi, updateUserInfoApi } from './api';
import { isPresent, type UserConfig, type UserInfo } from './apiTypes';
import { HostBridge } from './hostBridge';
import { Toast } from './toast';
import { UiLog, errorText } from './uiLog';

type ConfigKey = keyof UserConfig;

// The order in which the settings file is read ...
const READ_ORDER: ConfigKey[] = [
  'named_domain',
  'history_count',
  'ai_count',
  'name_method',
  'is_auto_update',
  'match_type',
  'return_order',
];

// ... and the order in which it is written.
const WRITE_ORDER: ConfigKey[] = [
  'named_domain',
  'history_count',
  'ai_count',
  'match_type',
  'return_order',
  'name_method',
  'is_auto_update',
];

// Preferences never lapse in the settings file.
const NO_EXPIRY = 0;

/** Local-first: the settings file answers while it holds all seven; the service fills a gap. */
export async function GetUserConfig(): Promise<UserConfig | false> {
  UiLog.info('开始获取用户配置');
  // A failing read is not caught here: it ends the operation with its error.
  const local = {} as UserConfig;
  for (const key of READ_ORDER) local[key] = await HostBridge.ReadConfig(key, '');
  if (READ_ORDER.every((key) => local[key] !== '')) {
    UiLog.info('从本地存储获取用户配置');
    return local;
  }
  try {
    const remote = await getUserConfigApi();
    if (!isPresent(remote)) {
      UiLog.warn('获取用户配置失败：API返回false');
      return false;
    }
    for (const key of WRITE_ORDER) await HostBridge.WriteConfig(key, remote[key], NO_EXPIRY);
    UiLog.info('成功获取并保存用户配置');
    return remote;
  } catch (err) {
    UiLog.error('获取用户配置出错: ' + errorText(err));
    Toast.error('获取用户配置失败:' + errorText(err));
    return false;
  }
}

/** Saves locally first (non-empty members only), then sends the whole record to the service. */
export async function updateUserConfig(config: UserConfig): Promise<boolean> {
  UiLog.info('开始更新用户配置: ' + JSON.stringify(config));
  // An empty member keeps the earlier local value; a failing write ends the operation.
  for (const key of WRITE_ORDER) {
    const value = config[key];
    if (value !== undefined && value !== null && value !== '') {
      await HostBridge.WriteConfig(key, value, NO_EXPIRY);
    }
  }
  try {
    const result = await updateUserConfigApi(config);
    if (!isPresent(result)) {
      UiLog.warn('更新用户配置失败：API返回false');
      return false;
    }
    UiLog.info('成功更新用户配置');
    Toast.success('保存成功');
    return true;
  } catch (err) {
    UiLog.error('更新用户配置出错: ' + errorText(err));
    Toast.error('保存失败:' + errorText(err));
    return false;
  }
}

export async function GetUserInfo(): Promise<UserInfo | false> {
  UiLog.info('开始获取用户信息');
  try {
    const info = await getUserInfoApi();
    if (!isPresent(info)) {
      UiLog.warn('获取用户信息失败：API返回false');
      return false;
    }
    UiLog.info('成功获取用户信息，用户ID: ' + String(info.uid));
    return info;
  } catch (err) {
    UiLog.error('获取用户信息出错: ' + errorText(err));
    Toast.error('获取用户信息失败:' + errorText(err));
    return false;
  }
}

export async function updateUserInfo(info: Partial<UserInfo>): Promise<boolean> {
  UiLog.info('开始更新用户信息: ' + JSON.stringify(info));
  try {
    const result = await updateUserInfoApi(info);
    if (!isPresent(result)) {
      UiLog.warn('更新用户信息失败：API返回false');
      return false;
    }
    UiLog.info('成功更新用户信息');
    Toast.success('修改成功');
    return true;
  } catch (err) {
    UiLog.error('更新用户信息出错: ' + errorText(err));
    Toast.error('保存失败:' + errorText(err));
    return false;
  }
}

export const UserService = { GetUserConfig, updateUserConfig, GetUserInfo, updateUserInfo };

import { loginApi, logoutApi, smsCodeApi } from './api';
import { isPresent, type LoginReply } from './apiTypes';
import { LocalStore } from './localStore';
import { navigateTo, type Navigate } from './navigation';
import { Toast } from './toast';
import { UiLog, errorText } from './uiLog';

const AREA_CODE = '86';

export async function login(mobile: string, code: string): Promise<LoginReply | false> {
  UiLog.info('开始登录，手机号: ' + mobile);
  try {
    const result = await loginApi({
      area_code: AREA_CODE,
      mobile,
      sms_code: code,
      uuid: LocalStore.getUuid(),
    });
    if (isPresent(result)) {
      LocalStore.setToken(result.token);
      LocalStore.setItem('sys_uid', result.uid);
      UiLog.info('登录成功，用户ID: ' + String(result.uid));
      Toast.success('登录成功');
      return result;
    }
    UiLog.warn('登录失败：API返回false');
    Toast.error('登录失败');
    return false;
  } catch (err) {
    UiLog.error('登录出错: ' + errorText(err));
    Toast.error('登录失败：' + errorText(err));
    return false;
  }
}

export async function sendCode(mobile: string): Promise<boolean> {
  UiLog.info('开始发送验证码，手机号: ' + mobile);
  try {
    const result = await smsCodeApi({ area_code: AREA_CODE, mobile, uuid: LocalStore.getUuid() });
    if (isPresent(result)) {
      UiLog.info('发送验证码成功');
      Toast.success('发送成功');
      return true;
    }
    UiLog.warn('发送验证码失败：API返回false');
    Toast.error('发送失败');
    return false;
  } catch (err) {
    UiLog.error('发送验证码出错: ' + errorText(err));
    Toast.error('发送失败：' + errorText(err));
    return false;
  }
}

export async function logout(navigate: Navigate = navigateTo): Promise<boolean> {
  UiLog.info('开始退出登录');
  try {
    // The outcome of the request changes nothing: a failure has had its toast.
    await logoutApi();
    LocalStore.removeItem('sys_uid');
    LocalStore.removeItem('sys_token');
    LocalStore.removeItem('sys_token_valid');
    UiLog.info('退出登录成功');
    navigate('/login');
    return true;
  } catch (err) {
    UiLog.error('退出登录出错: ' + errorText(err));
    Toast.error('退出失败：' + errorText(err));
    return false;
  }
}

export const AuthService = { login, sendCode, logout };

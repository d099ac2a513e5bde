import { ApiRoutes } from './apiRoutes';
import type { DomainEntry, LoginReply, TransItem, UserConfig, UserInfo } from './apiTypes';
import { callApi } from './callApi';
import { computeSign } from './sign';

const JSON_HEADERS = { 'Content-Type': 'application/json' };

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export interface SmsCodeBody {
  area_code: string;
  mobile: string;
  uuid: string;
  time_stamp?: number;
  sign?: string;
}

export interface LoginBody {
  area_code: string;
  mobile: string;
  sms_code: string;
  uuid: string;
  time_stamp?: number;
  sign?: string;
}

// AuthApi: the two sign-in requests run without the token check.
export function smsCodeApi(body: SmsCodeBody) {
  body.time_stamp = nowSeconds();
  body.sign = computeSign(body.area_code + body.mobile + body.uuid + String(body.time_stamp));
  return callApi<unknown>(
    { url: ApiRoutes.smsCode, method: 'post', headers: JSON_HEADERS, data: body },
    false,
  );
}

export function loginApi(body: LoginBody) {
  body.time_stamp = nowSeconds();
  body.sign = computeSign(
    body.area_code + body.mobile + body.sms_code + body.uuid + String(body.time_stamp),
  );
  return callApi<LoginReply>(
    { url: ApiRoutes.login, method: 'post', headers: JSON_HEADERS, data: body },
    false,
  );
}

export function logoutApi() {
  return callApi<unknown>({ url: ApiRoutes.logout, method: 'post', headers: JSON_HEADERS });
}

// UserApi
export function getUserInfoApi() {
  return callApi<UserInfo>({ url: ApiRoutes.getUserInfo, method: 'get', headers: JSON_HEADERS });
}

export function updateUserInfoApi(body: Partial<UserInfo>) {
  return callApi<unknown>({
    url: ApiRoutes.putUserInfo,
    method: 'put',
    headers: JSON_HEADERS,
    data: body,
  });
}

export function getUserConfigApi() {
  return callApi<UserConfig>({
    url: ApiRoutes.getUserConfig,
    method: 'get',
    headers: JSON_HEADERS,
  });
}

export function updateUserConfigApi(body: UserConfig) {
  console.log(body);
  return callApi<unknown>({
    url: ApiRoutes.putUserConfig,
    method: 'put',
    headers: JSON_HEADERS,
    data: body,
  });
}

// DomainApi
export function getDomainListApi() {
  return callApi<{ domains_list: DomainEntry[] }>({
    url: ApiRoutes.getDomainList,
    method: 'get',
    headers: JSON_HEADERS,
  });
}

export function createDomainApi(body: { nickname: string; description: string }) {
  return callApi<DomainEntry>({
    url: ApiRoutes.createDomain,
    method: 'post',
    headers: JSON_HEADERS,
    data: body,
  });
}

export function updateDomainApi(body: Partial<DomainEntry> & { id: string }) {
  return callApi<unknown>({
    url: ApiRoutes.updateDomain,
    method: 'put',
    headers: JSON_HEADERS,
    data: body,
  });
}

export function deleteDomainApi(body: { id: string }) {
  return callApi<unknown>({
    url: ApiRoutes.deleteDomain,
    method: 'delete',
    headers: JSON_HEADERS,
    data: body,
  });
}

export function joinDomainApi(body: { invite_code: string }) {
  return callApi<{ data?: DomainEntry }>({
    url: ApiRoutes.joinDomain,
    method: 'post',
    headers: JSON_HEADERS,
    data: body,
  });
}

export function exitDomainApi(body: { id: string }) {
  return callApi<unknown>({
    url: ApiRoutes.exitDomain,
    method: 'delete',
    headers: JSON_HEADERS,
    data: body,
  });
}

// TransApi: the phrase travels in the path, form-encoded (a blank as "+").
export function getTransApi(params: { phrase: string }) {
  console.log(params);
  const query = new URLSearchParams(params).toString();
  return callApi<{ trans_list: TransItem[] }>({
    url: ApiRoutes.getTrans + '?' + query,
    method: 'get',
    headers: JSON_HEADERS,
  });
}

export function copyTransApi(body: { id: TransItem['id'] }) {
  return callApi<unknown>({
    url: ApiRoutes.copyTrans,
    method: 'post',
    headers: JSON_HEADERS,
    data: body,
  });
}

export const AuthApi = { smsCodeApi, loginApi, logoutApi };
export const UserApi = { getUserInfoApi, updateUserInfoApi, getUserConfigApi, updateUserConfigApi };
export const DomainApi = {
  getDomainListApi,
  createDomainApi,
  updateDomainApi,
  deleteDomainApi,
  joinDomainApi,
  exitDomainApi,
};
export const TransApi = { getTransApi, copyTransApi };

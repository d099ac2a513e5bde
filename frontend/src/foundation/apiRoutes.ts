export const ApiRoutes = {
  domain: __SERVICE_URL__,
  smsCode: '/v1/auth/sms_code',
  login: '/v1/auth/login',
  logout: '/v1/auth/logout',
  refreshToken: '/v1/auth/refresh_token',
  getUserConfig: '/v1/user/config',
  putUserConfig: '/v1/user/config',
  getUserInfo: '/v1/user/info',
  putUserInfo: '/v1/user/info',
  getDomainList: '/v1/domain/list',
  createDomain: '/v1/domain',
  updateDomain: '/v1/domain',
  deleteDomain: '/v1/domain',
  joinDomain: '/v1/domain/join',
  exitDomain: '/v1/domain/exit',
  getTrans: '/v1/trans',
  copyTrans: '/v1/trans/copy',
} as const;

export type { DomainEntry, TransItem, UserConfig, UserInfo } from './apiTypes';

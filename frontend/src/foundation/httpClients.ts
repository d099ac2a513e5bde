import axios, { type InternalAxiosRequestConfig } from 'axios';
import { ApiRoutes } from './apiRoutes';
import { LocalStore } from './localStore';

// `domain` ends in "/", so the base carries "//api" and every request path starts "//api/v1/";
// the service answers there.
const baseURL = ApiRoutes.domain + '/api';

/** RFC 3986 form encoding: a blank as %20, an array as its key repeated per element. */
export function formEncode(data: Record<string, unknown>): string {
  const pairs: string[] = [];
  for (const [key, value] of Object.entries(data)) {
    const values = Array.isArray(value) ? value : [value];
    for (const v of values) {
      const text = v === null || v === undefined ? '' : String(v);
      pairs.push(`${rfc3986(key)}=${rfc3986(text)}`);
    }
  }
  return pairs.join('&');
}

function rfc3986(text: string): string {
  return encodeURIComponent(text).replace(
    /[!'()*]/g,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase(),
  );
}

function prepare(config: InternalAxiosRequestConfig): InternalAxiosRequestConfig {
  const method = (config.method ?? 'get').toLowerCase();
  const putOrPost = method === 'put' || method === 'post';
  const json = config.headers.get('Content-Type') === 'application/json';
  const formData = typeof FormData !== 'undefined' && config.data instanceof FormData;

  if (putOrPost && json) {
    config.data = JSON.stringify(config.data);
  } else if (putOrPost && !formData && config.data !== undefined && config.data !== null) {
    config.data = formEncode(config.data as Record<string, unknown>);
    config.headers.set('Content-Type', 'application/x-www-form-urlencoded');
  }
  // Content-Type goes out only with a body.
  if (config.data === undefined) config.headers.delete('Content-Type');

  const token = LocalStore.getItem('sys_token');
  if (token !== '') config.headers.set('Authorization', String(token));
  return config;
}

export const ServiceClient = axios.create({
  baseURL,
  timeout: 15000,
  withCredentials: false,
  paramsSerializer: { serialize: (params) => formEncode(params as Record<string, unknown>) },
});
ServiceClient.interceptors.request.use(prepare);

/** Used only by the token refresh; no preparation step, shorter timeout. */
export const RefreshClient = axios.create({ baseURL, timeout: 5000, withCredentials: false });

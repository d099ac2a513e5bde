import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { ApiRoutes } from '../foundation/apiRoutes';
import type { MockInstance } from 'vitest';
import { RefreshClient, ServiceClient } from '../foundation/httpClients';
import { LocalStore } from '../foundation/localStore';
import { Toast } from '../foundation/toast';

export interface SeenRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: string;
}

export interface Reply {
  status?: number;
  body?: unknown;
  /** Sent as is instead of JSON. */
  text?: string;
  /** Never answer (for timeouts). */
  hang?: boolean;
}

export type Handler = (req: SeenRequest) => Reply | Promise<Reply>;

/** A loopback stand-in for the naming service that records what reaches it. */
export interface Loopback {
  url: string;
  requests: SeenRequest[];
  handle(handler: Handler): void;
  close(): Promise<void>;
}

export async function startLoopback(): Promise<Loopback> {
  const requests: SeenRequest[] = [];
  let handler: Handler = () => ({ body: { code: 0, data: true } });
  const sockets = new Set<import('node:net').Socket>();
  const server = http.createServer((req, res) => {
    // The page's origin differs from the service's, as it does in the window.
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE');
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', async () => {
      const seen = {
        method: req.method ?? '',
        path: req.url ?? '',
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      requests.push(seen);
      const reply = await handler(seen);
      if (reply.hang) return;
      const text = reply.text ?? JSON.stringify(reply.body ?? null);
      res.writeHead(reply.status ?? 200, {
        'Content-Type': reply.text !== undefined ? 'text/plain' : 'application/json',
      });
      res.end(text);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  const url = `http://127.0.0.1:${port}/`;
  pointClientsAt(url);
  return {
    url,
    requests,
    handle(h) {
      handler = h;
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}

/** Aims both clients (and the refresh's whole URL) at another service address. */
export function pointClientsAt(domain: string): void {
  (ApiRoutes as { domain: string }).domain = domain;
  ServiceClient.defaults.baseURL = domain + '/api';
  RefreshClient.defaults.baseURL = domain + '/api';
}

/** A token whose payload carries the given claims (the signature is never checked). */
export function makeToken(claims: Record<string, unknown>): string {
  const part = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}.c2ln`;
}

export interface ServiceHarness {
  service: Loopback;
  toastError: MockInstance;
  toastSuccess: MockInstance;
  warn: MockInstance;
  error: MockInstance;
}

/**
 * One loopback service for the test file, with both clients aimed at it before each test and
 * the toasts and console silenced into spies that the test can read. `signedIn` also stores a
 * device id, a uid and a token valid for an hour, so requests pass the token check untouched.
 */
export function withLoopbackService(options: { signedIn?: boolean } = {}): ServiceHarness {
  const h = {} as ServiceHarness;
  beforeAll(async () => {
    h.service = await startLoopback();
  });
  afterAll(() => h.service.close());
  beforeEach(() => {
    pointClientsAt(h.service.url);
    h.service.requests.length = 0;
    h.toastError = vi.spyOn(Toast, 'error').mockImplementation(() => {});
    h.toastSuccess = vi.spyOn(Toast, 'success').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    h.warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    h.error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (options.signedIn) {
      LocalStore.setItem('sys_uid', 'u1');
      LocalStore.getUuid();
      LocalStore.setToken(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }));
    }
  });
  return h;
}

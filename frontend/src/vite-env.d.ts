/// <reference types="vite/client" />
declare const __SERVICE_URL__: string;
declare const __SITE_HOST__: string;

/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The naming service's base address is fixed at build time (CMake hands it over).
const serviceUrl = process.env.VANTREL_SERVICE_URL ?? 'http://127.0.0.1:8000/';
const siteHost = process.env.VANTREL_SITE_HOST ?? 'vantrel.example';

export default defineConfig({
  plugins: [react()],
  base: './',
  define: {
    __SERVICE_URL__: JSON.stringify(serviceUrl),
    __SITE_HOST__: JSON.stringify(siteHost),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 2000,
  },
  test: {
    globals: true,
    environment: 'jsdom',
    setupFiles: ['./src/testing/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // jsdom with antd is slow on a shared two-core machine.
    testTimeout: 30000,
  },
});

import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { installFakeHost } from './fakeHost';

// antd's responsive helpers need matchMedia, which jsdom lacks.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// Every test starts with an empty store and a fresh host.
beforeEach(() => {
  localStorage.clear();
  installFakeHost();
});

afterEach(() => {
  cleanup();
});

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

// antd's table and tooltips watch sizes; jsdom has no ResizeObserver.
if (typeof window.ResizeObserver === 'undefined') {
  class NoResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  window.ResizeObserver = NoResizeObserver as unknown as typeof ResizeObserver;
}

// jsdom cannot style pseudo-elements and says so on every table; the element's style will do.
const computedStyle = window.getComputedStyle.bind(window);
window.getComputedStyle = (element: Element) => computedStyle(element);

// Every test starts with an empty store and a fresh host.
beforeEach(() => {
  localStorage.clear();
  installFakeHost();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

export interface NavigateOptions {
  replace?: boolean;
}
export type Navigate = (path: string, options?: NavigateOptions) => void;

let current: Navigate | null = null;

/** The routes register their router's navigation here; returns the undo. */
export function setNavigator(navigate: Navigate): () => void {
  current = navigate;
  return () => {
    if (current === navigate) current = null;
  };
}

export function navigateTo(path: string, options?: NavigateOptions): void {
  if (current) current(path, options);
  else console.error('no router to navigate to', path);
}

import { message } from 'antd';

// One seam for every toast, so tests can watch them.
export const Toast = {
  success(text: string): void {
    void message.success(text);
  },
  error(text: string): void {
    void message.error(text);
  },
};

export const toast = Toast;

import { copyTransApi, getTransApi } from './api';
import { isPresent, type TransItem } from './apiTypes';
import { UiLog, errorText } from './uiLog';

export async function getTrans(phrase: string): Promise<TransItem[] | false> {
  UiLog.info(`开始获取翻译，短语: "${phrase}"`);
  try {
    const result = await getTransApi({ phrase });
    if (isPresent(result)) {
      const list = result.trans_list;
      UiLog.info('成功获取翻译，共' + list.length + '条结果');
      return list;
    }
    UiLog.warn('获取翻译失败：API返回false');
    return false;
  } catch (err) {
    UiLog.error('获取翻译出错: ' + errorText(err));
    return false;
  }
}

export async function copyTrans(id: TransItem['id']): Promise<boolean> {
  UiLog.info('开始复制翻译，ID: ' + String(id));
  try {
    const result = await copyTransApi({ id });
    if (isPresent(result)) {
      UiLog.info('复制翻译成功');
      return true;
    }
    UiLog.warn('复制翻译失败：API返回false');
    return false;
  } catch (err) {
    UiLog.error('复制翻译出错: ' + errorText(err));
    return false;
  }
}

export const TransService = { getTrans, copyTrans };

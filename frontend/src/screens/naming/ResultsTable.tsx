import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Empty } from 'antd';
import { CopyOutlined } from '@ant-design/icons';
import type { TransItem } from '../../foundation/apiTypes';
import { HostBridge } from '../../foundation/hostBridge';
import { Toast } from '../../foundation/toast';
import { copyTrans, getTrans } from '../../foundation/transService';
import { convertCase, type StyleKey } from './convertCase';

export interface ResultsTableProps {
  searchValue: string;
  /** Changes with every search started, so an equal phrase still loads again. */
  searchKey: number;
  selectedButton: StyleKey | null;
  onDataLoaded: () => void;
}

function raised(count: string): string {
  return String(parseInt(count, 10) + 1);
}

export function ResultsTable({
  searchValue,
  searchKey,
  selectedButton,
  onDataLoaded,
}: ResultsTableProps) {
  const [received, setReceived] = useState<TransItem[]>([]);
  const [showDomain, setShowDomain] = useState(false);
  const latestLoad = useRef(0);
  const loadedRef = useRef(onDataLoaded);
  useEffect(() => {
    loadedRef.current = onDataLoaded;
  });

  useEffect(() => {
    HostBridge.ReadConfig('named_domain', '1')
      .then((value) => setShowDomain(value !== '0'))
      .catch((err) => console.error(err));
  }, []);

  useEffect(() => {
    const load = ++latestLoad.current;
    // Only the most recently started search may fill the table.
    const apply = (rows: TransItem[]) => {
      if (load === latestLoad.current) setReceived(rows);
    };
    (async () => {
      try {
        if (searchValue === '') {
          apply([]);
        } else {
          const result = await getTrans(searchValue);
          apply(Array.isArray(result) ? result : []);
        }
      } catch (err) {
        console.error('获取翻译数据时出错:', err);
        Toast.error('获取翻译数据失败');
        apply([]);
      }
      loadedRef.current();
    })();
  }, [searchValue, searchKey]);

  const shown = useMemo(
    () =>
      received.map((row) => ({
        ...row,
        translation: convertCase(row.translation, selectedButton),
      })),
    [received, selectedButton],
  );

  const copy = async (row: TransItem) => {
    try {
      // Reported before anything reaches the clipboard.
      if (!(await copyTrans(row.id))) {
        Toast.error('复制失败');
        return;
      }
      await navigator.clipboard.writeText(row.translation);
      Toast.success('复制成功');
      setReceived((rows) =>
        rows.map((r) =>
          r.id === row.id
            ? { ...r, all_copied: raised(r.all_copied), domain_copied: raised(r.domain_copied) }
            : r,
        ),
      );
    } catch (err) {
      console.error('复制时出错:', err);
      Toast.error('复制失败');
    }
  };

  return (
    <div className="resultsTable">
      <table>
        <colgroup>
          <col style={{ width: '30%' }} />
          <col />
          <col style={{ width: 44 }} />
          {showDomain && <col style={{ width: 44 }} />}
          <col style={{ width: 44 }} />
        </colgroup>
        <thead>
          <tr>
            <th>命名</th>
            <th>含义</th>
            <th>全部</th>
            {showDomain && <th>项目</th>}
            <th>操作</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((row) => (
            <tr key={String(row.id)}>
              <td>{row.translation}</td>
              <td>{row.meaning}</td>
              <td>{row.all_copied}</td>
              {showDomain && <td>{row.domain_copied}</td>}
              <td>
                <Button
                  type="text"
                  size="small"
                  aria-label="copy"
                  icon={<CopyOutlined />}
                  onClick={() => void copy(row)}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {shown.length === 0 && <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />}
    </div>
  );
}

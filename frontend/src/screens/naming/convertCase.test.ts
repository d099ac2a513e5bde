import { convertCase, type StyleKey } from './convertCase';

const styles: (StyleKey | null)[] = ['underline', 'bigCamel', 'smallCamel', null];

test.each([
  // received, underline, bigCamel, smallCamel, no style
  ['user_name', 'user_name', 'UserName', 'userName'],
  ['userName', 'user_name', 'UserName', 'userName'],
  ['UserName', '_user_name', 'UserName', 'userName'],
  ['user_id_2', 'user_id_2', 'UserId_2', 'userId_2'],
  ['user__name', 'user__name', 'User_Name', 'user_Name'],
  ['_user', '_user', 'User', 'user'],
  ['HTTPServer', '_h_t_t_p_server', 'HTTPServer', 'hTTPServer'],
  ['user_', 'user_', 'User_', 'user_'],
  ['名字_abc', '名字_abc', '名字Abc', '名字Abc'],
  ['', '', '', ''],
])('%j', (received, underline, big, small) => {
  expect(styles.map((s) => convertCase(received, s))).toEqual([underline, big, small, received]);
});

test('only ASCII letters change case', () => {
  expect(convertCase('ÄbcDé', 'underline')).toBe('Äbc_dé');
  expect(convertCase('é_ü_x', 'bigCamel')).toBe('é_üX');
});

// Stand-in until the preferences service lands; that work replaces this file.
export async function GetUserConfig(): Promise<boolean> {
  return false;
}

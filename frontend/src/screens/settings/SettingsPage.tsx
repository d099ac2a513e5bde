// Placeholder until the settings page lands; that work replaces this file.
export function SettingsPage() {
  return <div />;
}

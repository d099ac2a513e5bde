// Only a plain 11-digit mainland number is masked; anything else is shown as it came.
export function maskMobile(mobile: string): string {
  if (!/^[0-9]{11}$/.test(mobile)) return mobile;
  return `${mobile.slice(0, 3)}****${mobile.slice(7)}`;
}

import { describe, expect, it } from 'vitest';
import { BridgeError, invoke, type CommandName } from './index';
import { PAGE_COMMANDS } from './generated/contract';

describe('invoke', () => {
  it('refuses a command the core does not declare for the page, before any front door', async () => {
    const undeclared = ['identity.setDeviceTrust', 'app.describe', ''] as unknown as CommandName[];
    for (const name of undeclared) {
      await expect(invoke(name)).rejects.toMatchObject({ name: 'BridgeError', code: 'permission' });
      await expect(invoke(name)).rejects.toBeInstanceOf(BridgeError);
    }
  });

  it('knows the page commands from the generated contract', () => {
    expect(PAGE_COMMANDS).toContain('database.open');
    expect(PAGE_COMMANDS).not.toContain('identity.setDeviceTrust');
  });
});

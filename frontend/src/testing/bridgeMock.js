// Every unit test meets the generated bridge (gen/fileService.js, which forwards each call to the
// page runtime of a real window) as mocks: each page method a mock that answers null, the method
// identifiers and the qualified names as generated. A test sets its own answers on the imported
// methods (mockResolvedValue, mockImplementation); a test that needs another shape mocks the
// module itself, and the bridge's own test unmocks it.
import { vi } from 'vitest';

vi.mock('../gen/fileService.js', async (original) => {
  const generated = await original();
  return Object.fromEntries(Object.entries(generated).map(([name, value]) => [
    name,
    typeof value === 'function' && name !== 'qualifiedName' ? vi.fn(async () => null) : value,
  ]));
});

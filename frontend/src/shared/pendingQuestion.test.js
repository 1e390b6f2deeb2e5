import { describe, expect, it } from 'vitest';
import { pendingQuestion, askPendingQuestion, answerPendingQuestion } from './pendingQuestion.js';

describe('pending question', () => {
  it('resolves with the answer and clears the question', async () => {
    const answer = askPendingQuestion('plan.docx');
    expect({ ...pendingQuestion }).toEqual({ active: true, fileName: 'plan.docx' });
    answerPendingQuestion(true);
    await expect(answer).resolves.toBe(true);
    expect(pendingQuestion.active).toBe(false);
  });

  it('answers an older open question with false when a new one is asked', async () => {
    const first = askPendingQuestion('a.txt');
    const second = askPendingQuestion('b.txt');
    await expect(first).resolves.toBe(false);
    expect(pendingQuestion.fileName).toBe('b.txt');
    answerPendingQuestion(false);
    await expect(second).resolves.toBe(false);
    expect(() => answerPendingQuestion(true)).not.toThrow(); // nothing open any more
  });
});

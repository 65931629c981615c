// A screen's busy flag and the runner of its actions: while any action runs the flag is set, and
// a failure goes to the error handler.

import { computed, ref } from 'vue'
import { handleError } from '../app/feedback'

export function useActions() {
  const running = ref(0)
  const busy = computed(() => running.value > 0)
  async function run(action: () => Promise<void>): Promise<void> {
    running.value++
    try {
      await action()
    } catch (error) {
      handleError(error)
    } finally {
      running.value--
    }
  }
  return { busy, run }
}

import { createApp } from 'vue'
import App from './App.vue'
import { router } from './router'
import { handleAppError } from './feedback'
import './styles.css'

declare const __KS_E2E__: boolean

// Browser tests drive the unlock and consent steps through the real dialogs; only their build
// exposes the common layer, the shipped program has no such handle.
if (__KS_E2E__) {
  // The browser tests' handle calls the API client directly; the bundler drops it from every
  // other build, so the shipped program reaches the server only through the features' calls.
  // eslint-disable-next-line local/feature-boundaries
  void Promise.all([import('../remote'), import('./feedback'), import('./account'), import('../ui/unlock'), import('./state')]).then(
    ([remote, feedback, account, unlock, state]) => {
      ;(window as unknown as { __ks: unknown }).__ks = { ...remote, ...feedback, ...account, ...unlock, appState: state.appState }
    },
  )
}

const app = createApp(App)
app.config.errorHandler = (error) => handleAppError(error)
app.use(router).mount('#app')

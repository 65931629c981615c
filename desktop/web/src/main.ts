import { createApp } from 'vue'
import App from './App.vue'
import { router } from './router'
import './styles.css'

declare const __KS_E2E__: boolean

// Browser tests drive the unlock and consent steps through the real dialogs; only their build
// exposes the common layer, the shipped program has no such handle.
if (__KS_E2E__) {
  void Promise.all([import('./api'), import('./state')]).then(([api, state]) => {
    ;(window as unknown as { __ks: unknown }).__ks = { ...api, appState: state.appState }
  })
}

createApp(App).use(router).mount('#app')

import { createRouter, createWebHashHistory } from 'vue-router'

// Each view is its own lazily loaded chunk.
export const router = createRouter({
  history: createWebHashHistory(),
  routes: [{ path: '/', component: () => import('./views/LoginView.vue') }],
})

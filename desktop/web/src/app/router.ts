// Hash routes of the interface and the guard that keeps signed-out users on the sign-in screen
// and new users on onboarding. Each screen is a module of its own, loaded at its first visit.

import { createRouter, createWebHashHistory, type RouteLocationNormalized } from 'vue-router'
import { authClient } from '../auth'
import { appState } from './state'
import { loadMe } from './account'

declare module 'vue-router' {
  interface RouteMeta {
    /** A screen for signed-out users. */
    public?: boolean
    /** A full-page screen without the tab bar. */
    bare?: boolean
  }
}

export const router = createRouter({
  history: createWebHashHistory(),
  scrollBehavior: () => ({ top: 0 }),
  routes: [
    { path: '/', redirect: '/inicio' },
    { path: '/bienvenida', component: () => import('../features/signin/LoginView.vue'), meta: { public: true } },
    { path: '/primeros-pasos', component: () => import('../features/onboarding/OnboardingView.vue'), meta: { bare: true } },
    { path: '/inicio', component: () => import('../features/home/HomeView.vue') },
    { path: '/panico', component: () => import('../features/panic/PanicView.vue'), meta: { bare: true } },
    { path: '/devocional', component: () => import('../features/devotional/DevotionalView.vue') },
    { path: '/planes/:id', component: () => import('../features/devotional/PlanView.vue'), meta: { bare: true } },
    { path: '/restauracion', component: () => import('../features/restoration/RestorationView.vue'), meta: { bare: true } },
    { path: '/progreso', component: () => import('../features/progress/ProgressView.vue') },
    { path: '/aliados', component: () => import('../features/allies/AlliesView.vue') },
    { path: '/acompano/:profileId', component: () => import('../features/allies/AllyPersonView.vue'), meta: { bare: true } },
    { path: '/ajustes', component: () => import('../features/protection/SettingsView.vue') },
    { path: '/comunidad', component: () => import('../features/community/CommunityView.vue') },
    { path: '/ayuda', component: () => import('../features/help/HelpView.vue'), meta: { bare: true } },
    { path: '/moderacion', component: () => import('../features/community/ModerationView.vue'), meta: { bare: true } },
    { path: '/:rest(.*)*', redirect: '/inicio' },
  ],
})

/** The guard looks at the stored sign-in, not at the user field of the state. */
export async function guard(to: RouteLocationNormalized): Promise<true | string> {
  const signedIn = authClient.isLoggedIn()
  if (to.meta.public) return signedIn ? '/inicio' : true
  if (!signedIn) return '/bienvenida'
  if (appState.profile === null) {
    try {
      await loadMe()
    } catch {
      // The screen's own calls report the failure.
      return true
    }
  }
  if (appState.profile && !appState.profile.onboarded && to.path !== '/primeros-pasos') return '/primeros-pasos'
  return true
}

router.beforeEach(guard)

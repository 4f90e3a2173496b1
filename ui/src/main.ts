import { createApp } from 'vue'
import App from './App.vue'
import { invoke, listen } from './bridge'

declare global {
  interface Window {
    quedra: { invoke: typeof invoke; listen: typeof listen }
  }
}

// Reachable from the global scope so that end-to-end tests can call them.
window.quedra = { invoke, listen }

createApp(App).mount('#app')

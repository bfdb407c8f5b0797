import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { captureInvokeKey } from './bridge.js';
import { createAppRouter } from './router.js';
import './style.css';

// The key has to leave the hash before the router reads it as a route.
captureInvokeKey();

createApp(App).use(createPinia()).use(createAppRouter()).mount('#app');

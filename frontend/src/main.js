import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { captureInvokeKey } from './bridge.js';
import { createAppRouter } from './router.js';
import { closeDialogsOnRouteChange } from './components/dialog.js';
import { holdCorrectionsOnRouteChange } from './lib/numberField.js';
import { applyStoredAppearance } from './lib/appearance.js';
import { installInputGuards } from './lib/inputGuards.js';
import { installKeyboardModality } from './lib/keyboardModality.js';
import { installFocusKeeper } from './components/focusPlace.js';
import { installRoleKeys } from './components/roleKeys.js';
import { rememberRoutes, restoreLastRoute } from './lib/lastRoute.js';
import { ROUTE_PATHS } from './frame/navigation.js';
import './fonts.css';
import './style.css';

// The key has to leave the hash before the router reads it as a route.
captureInvokeKey();
applyStoredAppearance();
installInputGuards();
installKeyboardModality();

restoreLastRoute(ROUTE_PATHS);
const router = createAppRouter();
rememberRoutes(router);
// First: a dialog closed by the route change must find the change under way, and drop an unchecked entry.
holdCorrectionsOnRouteChange(router);
closeDialogsOnRouteChange(router);

createApp(App).use(createPinia()).use(router).mount('#app');
installFocusKeeper();
installRoleKeys();

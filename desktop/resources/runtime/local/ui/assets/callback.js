// The callback address carries a one-time sign-in token in its query. The server has already taken
// it; drop it from the address bar and the session history so it is not kept or shared by accident.
"use strict";

if (window.location.search && window.history && window.history.replaceState) {
  window.history.replaceState(null, "", window.location.pathname);
}

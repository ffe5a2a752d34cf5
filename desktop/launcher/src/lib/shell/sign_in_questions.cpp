/*
 * Supplies the wording of the confirmation a sign-in link needs: one text for a link that arrives
 * while another waits, and a shared one for any other reason.
 */
#include "shell/sign_in_questions.hpp"

namespace ruvo {

Question sign_in_question(SignInQuestion why) {
  if (why == SignInQuestion::kNewerWhileWaiting) {
    return {"Use the newer sign-in link?",
            "Another sign-in link arrived while one is still waiting for Ruvo to start. Ignore "
            "keeps the one that is waiting.",
            "_Sign in", "_Ignore"};
  }
  return {"Use this sign-in link?",
          "A sign-in link arrived that wasn\u2019t started from this window. Use it only if you "
          "just signed in to Ruvo in your browser.",
          "_Sign in", "_Ignore"};
}

}  // namespace ruvo

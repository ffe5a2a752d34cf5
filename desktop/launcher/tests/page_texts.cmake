# The page's titles for the backend's real error texts: backend_texts produces the texts by running
# the operations, and the page-script test matches them with the page's own rules.
ruvo_node_test_with_tool(page_titles_for_backend_texts tests/page/backend-texts.test.mjs
  backend_texts ruvo_core RUVO_BACKEND_TEXTS)

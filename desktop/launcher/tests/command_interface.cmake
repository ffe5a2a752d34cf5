# The command interface's reading of answers, run in node against answers cut at every place.
ruvo_node_test_with_tool(command_interface_reads_answers tests/page/command-interface.test.mjs
  page_scripts_text ruvo_shell RUVO_PAGE_SCRIPTS_TEXT)

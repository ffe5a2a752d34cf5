# Python 3 the way the stack's default image offers it: `python3` on PATH.
ARG BASE
FROM ${BASE}
ENV LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
CMD ["python3"]

# Redis the way the stack's default image runs it: `redis-server` with /data as working folder.
ARG BASE
FROM ${BASE}
ENV LANG=C.UTF-8
WORKDIR /data
EXPOSE 6379
CMD ["redis-server"]

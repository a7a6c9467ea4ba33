# quillbox as a container image: one static program (musl, no shared library) and the demo front
# end as static/, on nothing else. Built by scripts/make-image (make image) once per architecture
# from the context it stages: ARCH/quillbox and ARCH/THIRD-PARTY-NOTICES for amd64 and arm64,
# static/, docs/ (empty), LICENSE and NOTICE.
FROM scratch

ARG TARGETARCH
ARG VERSION=unknown

LABEL org.opencontainers.image.title="quillbox" \
      org.opencontainers.image.description="A small fast HTTP service for static files and uploaded attachments" \
      org.opencontainers.image.version="${VERSION}" \
      org.opencontainers.image.licenses="Apache-2.0"

COPY ${TARGETARCH}/quillbox /usr/bin/quillbox
COPY LICENSE NOTICE ${TARGETARCH}/THIRD-PARTY-NOTICES /usr/share/doc/quillbox/
COPY static/ /srv/quillbox/static/
# The store: a volume, written by the service's user (no shell here to make and own it).
COPY --chown=10001:10001 docs/ /srv/quillbox/docs/

WORKDIR /srv/quillbox
VOLUME /srv/quillbox/docs
ENV PORT=8082
EXPOSE 8082
# Any numeric user may run it, as long as it can write the volume; this one owns it.
USER 10001:10001
ENTRYPOINT ["/usr/bin/quillbox"]

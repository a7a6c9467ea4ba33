'use strict';
// The attachment peer: express + multer answering the upload and the folder listing the way
// the service does, clustered over WORKERS processes (2 by default) on the port in PORT.
const cluster = require('node:cluster');

const workerCount = Number(process.env.WORKERS || 2);

if (cluster.isPrimary) {
  let stopping = false;
  for (let i = 0; i < workerCount; i++) cluster.fork();
  const stop = () => {
    stopping = true;
    for (const worker of Object.values(cluster.workers)) worker.process.kill('SIGTERM');
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  cluster.on('exit', (worker, code, signal) => {
    if (!stopping) console.error(`worker ${worker.process.pid} ended: ${signal || code}`);
  });
} else {
  const fs = require('node:fs');
  const path = require('node:path');
  const express = require('express');
  const multer = require('multer');

  // The same reduction to a folder-safe token as the service makes, in short.
  const token = (value) =>
    String(value ?? '')
      .trim()
      .replace(/[^A-Za-z0-9._-]/g, '_')
      .replace(/^\.+$/, '');

  const storage = multer.diskStorage({
    destination(req, file, done) {
      const user = token(req.body.user);
      const session = token(req.body.session);
      if (!user || !session) return done(new Error('missing form field'));
      const dir = path.join('docs', user, session);
      fs.mkdir(dir, { recursive: true }, (err) => done(err, dir));
    },
    filename(req, file, done) {
      done(null, path.basename(file.originalname));
    },
  });
  const upload = multer({ storage, limits: { fileSize: 4194304 } });

  const app = express();
  app.disable('x-powered-by');

  app.get('/health', (req, res) => res.type('text/plain').send('ok'));

  app.post('/upload', upload.array('documents'), (req, res) => {
    if (!req.files || req.files.length === 0) return res.status(400).type('text/plain').send('missing files: documents');
    res.json({ files: req.files.map((f) => f.filename), ok: true });
  });

  app.post('/loadattachments', express.json(), (req, res) => {
    const id = token(req.body && req.body.id);
    const session = token(req.body && req.body.session);
    const prop = token(req.body && req.body.prop);
    if (!id) return res.status(400).type('text/plain').send('missing field: id');
    if (!session) return res.status(400).type('text/plain').send('missing field: session');
    const dir = prop ? path.join('docs', id, session, prop) : path.join('docs', id, session);
    fs.readdir(dir, { withFileTypes: true }, (err, entries) => {
      if (err && err.code === 'ENOENT') return res.json([]);
      if (err) return res.status(500).type('text/plain').send('cannot read attachments directory');
      const names = entries.filter((e) => !e.isDirectory()).map((e) => e.name);
      names.sort();
      res.json(names);
    });
  });

  app.use((err, req, res, _next) => {
    res.status(400).type('text/plain').send(String(err.message || err));
  });

  app.listen(Number(process.env.PORT), '0.0.0.0');
}

-- A plain keep-alive GET of the URL's path.
wrk.method = "GET"

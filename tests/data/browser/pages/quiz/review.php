<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quiz review</title></head>
<body><h1>Quiz review page</h1></body></html>

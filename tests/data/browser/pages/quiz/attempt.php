<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quiz attempt</title></head>
<body><h1>Quiz attempt page</h1></body></html>
